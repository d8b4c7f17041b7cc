#pragma once
// Forward declarations of the storage layer's main types.

namespace vrell_io {
struct ReadBatchParams;
}  // namespace vrell_io

namespace vrell_io::client {
class Path;
class Store;
class ByteSink;
class LocalFileSystem;
class InMemory;
struct ObjectMeta;
struct ClientError;
}  // namespace vrell_io::client

namespace vrell_io::object_store {
class ObjectStore;
struct ObjectStoreParams;
class WrappingObjectStore;
}  // namespace vrell_io::object_store

namespace vrell_io::traits {
class Reader;
class Writer;
}  // namespace vrell_io::traits

namespace vrell_io::object_writer {
class ObjectWriter;
}  // namespace vrell_io::object_writer

namespace vrell_io::encodings {
class Encoder;
class Decoder;
class AsyncIndex;
}  // namespace vrell_io::encodings
