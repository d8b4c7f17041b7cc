#include "pdfweave/stream_reader.hpp"

#include <zlib.h>

#include <algorithm>

#include "pdfweave/filters/decoders.hpp"

namespace pdfweave {
namespace {

// Serves bytes held whole: the stored content, or a chain decoded when opened.
class HeldReader final : public StreamReader {
 public:
  HeldReader(BytesView view, Bytes owned, std::optional<std::string> warning)
      : owned_(std::move(owned)),
        view_(owned_.empty() ? view : BytesView(owned_)),
        warning_(std::move(warning)) {}
  bool read(std::string& out, std::size_t max) override {
    if (pos_ >= view_.size()) return false;
    std::size_t n = std::min(max, view_.size() - pos_);
    out.append(view_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  std::optional<std::string> warning() const override { return warning_; }

 private:
  Bytes owned_;
  BytesView view_;
  std::optional<std::string> warning_;
  std::size_t pos_ = 0;
};

// Inflates as it is read; damaged data ends the output where the decoder stops, with its
// complaint as the warning (what Stream::decode keeps too).
class InflateReader final : public StreamReader {
 public:
  InflateReader(BytesView input, std::uint64_t limit) : input_(input), left_(limit), limit_(limit) {
    if (inflateInit(&zs_) != Z_OK) {
      warning_ = "could not start the deflate decoder";
      done_ = true;
      return;
    }
    open_ = true;
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input_.data()));
    zs_.avail_in = static_cast<uInt>(std::min<std::size_t>(input_.size(), kMaxChunk));
    fed_ = zs_.avail_in;
  }
  ~InflateReader() override {
    if (open_) inflateEnd(&zs_);
  }
  InflateReader(const InflateReader&) = delete;
  InflateReader& operator=(const InflateReader&) = delete;

  bool read(std::string& out, std::size_t max) override {
    if (done_ || input_.empty()) return false;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(max, left_));
    if (want == 0) {
      warning_ = filters::limit_error_text(limit_);
      finish();
      return false;
    }
    std::size_t at = out.size();
    out.resize(at + want);
    zs_.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    zs_.avail_out = static_cast<uInt>(std::min(want, kMaxChunk));
    std::size_t room = zs_.avail_out;
    int status = Z_OK;
    while (zs_.avail_out > 0 && status == Z_OK) {
      if (zs_.avail_in == 0 && fed_ < input_.size()) {
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input_.data() + fed_));
        zs_.avail_in = static_cast<uInt>(std::min(input_.size() - fed_, kMaxChunk));
        fed_ += zs_.avail_in;
      }
      status = inflate(&zs_, Z_NO_FLUSH);
      if (status == Z_BUF_ERROR && zs_.avail_in == 0 && fed_ == input_.size()) {
        warning_ = "deflate stream ended before its end marker";
        break;
      }
      if (status == Z_BUF_ERROR && zs_.avail_out > 0) status = Z_OK;
    }
    std::size_t produced = room - zs_.avail_out;
    out.resize(at + produced);
    left_ -= produced;
    if (status == Z_STREAM_END || (status != Z_OK && status != Z_BUF_ERROR)) {
      if (status != Z_STREAM_END && !warning_) {
        warning_ =
            zs_.msg != nullptr ? std::string(zs_.msg) : std::string("corrupt deflate stream");
      }
      finish();
    } else if (warning_) {
      finish();
    }
    return produced > 0 || !done_;
  }
  std::optional<std::string> warning() const override { return warning_; }

 private:
  static constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
  void finish() {
    if (open_) inflateEnd(&zs_);
    open_ = false;
    done_ = true;
  }

  BytesView input_;
  z_stream zs_{};
  std::size_t fed_ = 0;
  std::uint64_t left_;
  std::uint64_t limit_;
  bool open_ = false;
  bool done_ = false;
  std::optional<std::string> warning_;
};

// A filter chain of FlateDecode alone, without a predictor stage.
bool plain_flate(const Stream& stream) {
  auto names = stream.filters();
  if (!names || names->size() != 1 || ((*names)[0] != "FlateDecode" && (*names)[0] != "Fl"))
    return false;
  const Object* parms = stream.dict.find("DecodeParms");
  const Dictionary* params = parms == nullptr ? nullptr : parms->if_dict();
  if (params == nullptr) return true;
  const Object* predictor = params->find("Predictor");
  return predictor == nullptr || predictor->if_integer() == nullptr ||
         *predictor->if_integer() < 10 || *predictor->if_integer() > 15;
}

}  // namespace

Result<std::unique_ptr<StreamReader>> StreamReader::open(const Stream& stream,
                                                         std::uint64_t limit) {
  if (!stream.dict.has("Filter")) {
    BytesView view = stream.content;
    return std::make_unique<HeldReader>(
        view.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(limit, view.size()))),
        Bytes(), std::nullopt);
  }
  if (plain_flate(stream) && !stream.is_image_data()) {
    return std::make_unique<InflateReader>(stream.content, limit);
  }
  auto decoded = stream.decode(limit);
  if (!decoded) return std::unexpected(std::move(decoded).error());
  if (decoded->bytes.empty()) {
    return std::make_unique<HeldReader>(BytesView(), Bytes(), std::move(decoded->warning));
  }
  return std::make_unique<HeldReader>(BytesView(), std::move(decoded->bytes),
                                      std::move(decoded->warning));
}

}  // namespace pdfweave
