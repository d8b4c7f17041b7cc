/*
 * Measures how much memory cmark takes to parse one large generated text, printing the process's
 * resident size and its peak after each stage: feeding, finishing, merging text nodes and freeing.
 * The figures come from the kernel's status file for the process, in MB. With any argument the
 * text is broken into lines, without one it is a single long line.
 */
#include <cmark.h>
#include <cstdio>
#include <fstream>
#include <string>
#include "bench/chunker/english_text.hpp"
long rss() { std::ifstream s("/proc/self/status"); std::string l; while (std::getline(s, l)) if (l.rfind("VmRSS:",0)==0) return std::stol(l.substr(6))/1024; return 0; }
long hwm() { std::ifstream s("/proc/self/status"); std::string l; while (std::getline(s, l)) if (l.rfind("VmHWM:",0)==0) return std::stol(l.substr(6))/1024; return 0; }
int main(int argc, char** argv) {
  std::string text = zorv::bench::english_text(64u << 20);
  bool wrap = argc > 1;
  for (std::size_t i = 0; i < text.size(); ++i) if (text[i] == '\n') text[i] = ' ';
  // The search restarts 80 bytes past each break, so a line runs at least 80 bytes and ends at the
  // next space.
  if (wrap) for (std::size_t i = 80; i < text.size(); i += 80) { auto p = text.find(' ', i); if (p == std::string::npos) break; text[p] = '\n'; i = p; }
  printf("text %zu MB rss %ld\n", text.size() >> 20, rss());
  cmark_parser* p = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (std::size_t at = 0; at < text.size(); at += 65536) cmark_parser_feed(p, text.data() + at, std::min<std::size_t>(65536, text.size() - at));
  printf("fed rss %ld hwm %ld\n", rss(), hwm());
  cmark_node* doc = cmark_parser_finish(p);
  cmark_parser_free(p);
  printf("finished rss %ld hwm %ld\n", rss(), hwm());
  cmark_consolidate_text_nodes(doc);
  printf("consolidated rss %ld hwm %ld\n", rss(), hwm());
  cmark_node_free(doc);
  printf("freed rss %ld hwm %ld\n", rss(), hwm());
}
