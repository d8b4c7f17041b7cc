// The traced store hands each call to the same operation of the store it wraps: an operation the
// store interface composes from others (a rename-if-absent as a copy and a delete) must still
// reach the wrapped store's own, which may be atomic or cheaper.
#include "vrell_io/object_store/tracing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/assert.hpp"
#include "vrell_io/client/memory.hpp"
#include "vrell_io/tests/fixtures.hpp"

namespace vrell_io::object_store::tracing {
namespace {

using client::Path;
template <typename T>
using R = client::Result<T>;

/// Forwards to an in-memory store and records the name of every operation it is called with.
class Recorder final : public client::Store {
 public:
  // Both identity texts are constants and leave no record, so a wrapper that asks its target for
  // its name does not disturb the recorded calls.
  std::string display() const override { return "Recorder"; }
  std::string debug() const override { return "Recorder"; }
  R<void> put_opts(const Path& p, client::Bytes b, const client::PutOptions& o) override {
    // note returns void, so this is the built-in comma: the name is recorded first, then the
    // in-memory store's result is returned. The record therefore stays even when the operation
    // itself fails. The other forwarding methods work the same way.
    return note("put_opts"), inner_.put_opts(p, std::move(b), o);
  }
  R<client::MultipartUpload> put_multipart(const Path& p) override {
    return note("put_multipart"), inner_.put_multipart(p);
  }
  R<void> abort_multipart(const Path& p, const std::string& id) override {
    return note("abort_multipart"), inner_.abort_multipart(p, id);
  }
  R<client::GetResult> get_opts(const Path& p, const client::GetOptions& o) override {
    return note("get_opts"), inner_.get_opts(p, o);
  }
  R<client::Bytes> get_range(const Path& p, client::Range r) override {
    return note("get_range"), inner_.get_range(p, r);
  }
  R<client::ObjectMeta> head(const Path& p) override { return note("head"), inner_.head(p); }
  R<void> delete_object(const Path& p) override {
    return note("delete_object"), inner_.delete_object(p);
  }
  client::MetaStream list(const std::optional<Path>& prefix) override {
    // The name is recorded when the stream is requested, not when its entries are read.
    return note("list"), inner_.list(prefix);
  }
  R<client::ListResult> list_with_delimiter(const std::optional<Path>& prefix) override {
    return note("list_with_delimiter"), inner_.list_with_delimiter(prefix);
  }
  R<std::vector<std::string>> list_object_names(const std::optional<Path>& prefix) override {
    return note("list_object_names"), inner_.list_object_names(prefix);
  }
  R<void> copy(const Path& from, const Path& to) override {
    return note("copy"), inner_.copy(from, to);
  }
  R<void> rename(const Path& from, const Path& to) override {
    return note("rename"), inner_.rename(from, to);
  }
  R<void> copy_if_not_exists(const Path& from, const Path& to) override {
    return note("copy_if_not_exists"), inner_.copy_if_not_exists(from, to);
  }
  // Needs its own override: a version composed by the interface would run its steps on this object
  // and record their names instead of this one.
  R<void> rename_if_not_exists(const Path& from, const Path& to) override {
    return note("rename_if_not_exists"), inner_.rename_if_not_exists(from, to);
  }

  // Names in call order, repeats included. The test reads and clears this directly, hence public.
  std::vector<std::string> calls;

 private:
  void note(const char* name) { calls.emplace_back(name); }
  // A separate object rather than a base class, so calls this store makes on itself while carrying
  // out an operation do not come back through Recorder and are not recorded.
  client::InMemory inner_;
};

struct ForwardCase {
  // Serves twice: as the record expected from Recorder and as the suffix of the generated test
  // name. It must equal the string passed to note and contain just letters, digits and
  // underscores.
  const char* name;
  // Takes the store by its interface type, so the call goes through virtual dispatch as a client's
  // would. The two paths are the existing source and the absent destination.
  std::function<void(client::Store&, const Path&, const Path&)> call;
};

class TracedForwardTest : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(TracedForwardTest, ReachesTheSameOperationOfTheTarget) {
  auto recorder = std::make_shared<Recorder>();
  const Path from = Path::from_text("t/from").value();
  const Path to = Path::from_text("t/to").value();
  // The renames and copies need an existing source, and the name listing must find it. Writing to
  // the recorder directly keeps the traced store out of the setup.
  ASSERT_OK(recorder->put(from, testing::bytes_of("x")));
  // The setup's put may itself have been recorded, so the list is emptied before the call under
  // test.
  recorder->calls.clear();
  TracedObjectStore traced(recorder);
  GetParam().call(traced, from, to);
  // Comparing the whole list rejects extra calls as well as wrong ones: a rename carried out as a
  // copy and a delete would leave two names where one is expected.
  EXPECT_EQ(recorder->calls, std::vector<std::string>{GetParam().name});
}

INSTANTIATE_TEST_SUITE_P(
    Operations, TracedForwardTest,
    ::testing::Values(ForwardCase{"rename_if_not_exists",
                                  [](client::Store& s, const Path& from, const Path& to) {
                                    // Nothing has created "t/to", so the condition on the
                                    // destination holds and the operation is expected to succeed.
                                    ASSERT_OK(s.rename_if_not_exists(from, to));
                                  }},
                      ForwardCase{"rename", [](client::Store& s, const Path& from,
                                               const Path& to) { ASSERT_OK(s.rename(from, to)); }},
                      ForwardCase{"copy_if_not_exists",
                                  [](client::Store& s, const Path& from, const Path& to) {
                                    ASSERT_OK(s.copy_if_not_exists(from, to));
                                  }},
                      ForwardCase{"list_object_names",
                                  [](client::Store& s, const Path&, const Path&) {
                                    ASSERT_OK_AND_ASSIGN(
                                        auto names,
                                        s.list_object_names(Path::from_text("t").value()));
                                    // The name comes back relative to the listed prefix: "t/from"
                                    // under "t" is "from".
                                    EXPECT_EQ(names, std::vector<std::string>{"from"});
                                  }},
                      ForwardCase{"list_with_delimiter",
                                  [](client::Store& s, const Path&, const Path&) {
                                    ASSERT_OK(s.list_with_delimiter(Path::from_text("t").value()));
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vrell_io::object_store::tracing
