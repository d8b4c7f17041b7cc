// The extraction worker program: extracts the files the application hands it, one at a time,
// under each file's limits (nollo/ingest/extraction_worker_main.hpp).
#include "nollo/ingest/extraction_worker_main.hpp"

int main(int argc, char** argv) { return nollo::ingest::extraction_worker_main(argc, argv); }
