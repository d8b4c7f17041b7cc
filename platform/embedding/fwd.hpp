#pragma once
// Forward declarations of the embedding runtime's types.

#include <cstdint>

namespace platform::embedding {

class Backend;
class Batch;
class Context;
class Error;
class GgufFile;
class MappedFile;
class Model;
class WordPieceTokenizer;
struct ContextParams;
struct Hyperparameters;
struct Timings;
using Token = std::int32_t;
using SeqId = std::int32_t;

}  // namespace platform::embedding
