#pragma once
// Forward declarations of the SQLite layer.

namespace platform::sqlite {

class Error;
struct ConnectOptions;
class Connection;
class Statement;
class Row;
class Transaction;
struct PoolOptions;
class Pool;
class PooledConnection;
class ValuesBuilder;
struct Migration;

}  // namespace platform::sqlite
