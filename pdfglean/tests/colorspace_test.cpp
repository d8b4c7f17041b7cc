/*
 * Checks which colour spaces make_colorspace builds from a name and a resource dictionary, and
 * which it refuses. Each case goes through make, which writes a small PDF around the given
 * ColorSpace entries, loads it and asks for one name. The tests then look at the variant that
 * comes back and its fields, or at the error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "pdfglean/make_colorspace.hpp"
#include "pdfglean/tests/test_documents.hpp"

namespace pdfglean {
namespace {

using testing::PdfWriter;

// Builds `name` against resources whose ColorSpace dictionary is `spaces` ("@ICC" in it is
// replaced by a reference to a profile stream, "@FN" by a sampled function stream, "@EDGE" by
// one whose size is the smallest integer).
Lookup<ColorSpace> make(const std::string& name, std::string spaces) {
  // The streams are added first because their object numbers have to be known before the markers
  // in spaces can be replaced. Each marker is replaced once, at its first occurrence.
  PdfWriter b;
  int icc = b.add_stream("/N 3", "profile-bytes");
  int fn = b.add_stream(
      "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [2] /BitsPerSample 8",
      "\x01\x02");
  int edge = b.add_stream(
      "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [-9223372036854775808] "
      "/BitsPerSample 8",
      "\x01\x02");
  for (auto [key, n] :
       {std::pair{"@ICC", icc}, std::pair{"@FN", fn}, std::pair{"@EDGE", edge}}) {
    if (auto p = spaces.find(key); p != std::string::npos)
      spaces.replace(p, std::string(key).size(), testing::ref(n));
  }
  int res =
      b.add("<< " + (spaces.empty() ? std::string() : "/ColorSpace << " + spaces + " >>") + " >>");
  int catalog = b.add("<< /Type /Catalog >>");
  // Static, so the document is still there after the function returns; the next call replaces it.
  // A test should therefore not rely on an earlier call's document.
  static pdfweave::Document doc;
  doc = testing::load(b.build(catalog));
  auto resources = doc.get_dictionary({static_cast<uint32_t>(res), 0});
  EXPECT_TRUE(resources.has_value());
  return make_colorspace(doc, name, **resources);
}

TEST(MakeColorSpace, DeviceNamesNeedNoResources) {
  EXPECT_TRUE(std::holds_alternative<DeviceRGB>(*make("DeviceRGB", "")));
  EXPECT_TRUE(std::holds_alternative<PatternSpace>(*make("Pattern", "")));
  auto missing = make("CS0", "");
  ASSERT_FALSE(missing.has_value());
  // With an empty spaces string the resources have no ColorSpace dictionary at all, which is a
  // different error from a dictionary that lacks the name, as tested below.
  EXPECT_EQ(missing.error(), "ColorSpace");
}

TEST(MakeColorSpace, NamedEntries) {
  EXPECT_TRUE(std::holds_alternative<DeviceCMYK>(*make("CS0", "/CS0 /DeviceCMYK")));
  EXPECT_TRUE(std::holds_alternative<PatternSpace>(*make("CS0", "/CS0 [/Pattern /DeviceRGB]")));
  auto icc = make("CS0", "/CS0 [/ICCBased @ICC]");
  ASSERT_TRUE(icc.has_value()) << icc.error();
  EXPECT_EQ(std::get<ICCBased>(*icc).profile, "profile-bytes");
  auto absent = make("CS1", "/CS0 /DeviceRGB");
  ASSERT_FALSE(absent.has_value());
  // The name appears in the error as its byte values: C is 67, S is 83 and 1 is 49.
  EXPECT_EQ(absent.error(), "missing colorspace [67, 83, 49]");
}

TEST(MakeColorSpace, CieRecords) {
  auto rgb = make("C", "/C [/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]");
  ASSERT_TRUE(rgb.has_value()) << rgb.error();
  const auto& cal = std::get<CalRGB>(*rgb);
  EXPECT_NEAR(cal.white_point[0], 0.9505, 1e-6);
  // CalRGB takes an array for Gamma, so the single number 2.2 is left out without failing the
  // colour space. A missing WhitePoint does fail it, as the last case shows.
  EXPECT_FALSE(cal.gamma.has_value());
  EXPECT_FALSE(cal.black_point.has_value());
  EXPECT_FALSE(cal.matrix.has_value());
  auto gray = make("C", "/C [/CalGray << /WhitePoint [1 1 1] /Gamma 2 >>]");
  EXPECT_EQ(std::get<CalGray>(*gray).gamma, 2.0);
  auto lab = make("C", "/C [/Lab << /WhitePoint [1 1 1] /Range [-100 100 -100 100] >>]");
  EXPECT_EQ(std::get<Lab>(*lab).range, (std::array<double, 4>{-100, 100, -100, 100}));
  EXPECT_FALSE(make("C", "/C [/CalRGB << /Gamma [1 1 1] >>]").has_value());
}

TEST(MakeColorSpace, Separations) {
  auto sep = make("S",
                  "/S [/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 "
                  "0] /C1 [0 0.5 1 0] /N 1 >>]");
  ASSERT_TRUE(sep.has_value()) << sep.error();
  const auto& s = std::get<Separation>(*sep);
  EXPECT_EQ(s.name, "Spot");
  EXPECT_TRUE(std::holds_alternative<DeviceCMYK>(s.alternate_space));
  EXPECT_EQ(std::get<ExponentialFunction>(s.tint_transform).n, 1.0);
  auto sampled = make("S", "/S [/Separation /Spot /DeviceCMYK @FN]");
  ASSERT_TRUE(sampled.has_value()) << sampled.error();
  const auto& f = std::get<SampledFunction>(std::get<Separation>(*sampled).tint_transform);
  // The function has no Encode or Decode, so the defaults apply: Size 2 gives 0 to 2 - 1, and
  // Decode equals Range.
  EXPECT_EQ(f.encode, (std::vector<double>{0, 1}));
  EXPECT_EQ(f.decode, f.range);
  // Two samples of four 8-bit outputs would take eight bytes, yet the two-byte stream is accepted
  // and kept as it is.
  EXPECT_EQ(f.contents, "\x01\x02");
  // Its default Encode is worked out without overflow at the smallest size.
  auto edge = make("S", "/S [/Separation /Spot /DeviceCMYK @EDGE]");
  ASSERT_TRUE(edge.has_value()) << edge.error();
  // The expected value is worked out in double, where -2^63 - 1 rounds back to -2^63; the same
  // subtraction in a 64-bit integer would overflow.
  EXPECT_EQ(std::get<SampledFunction>(std::get<Separation>(*edge).tint_transform).encode,
            (std::vector<double>{0, -9223372036854775808.0 - 1}));
  EXPECT_FALSE(make("S", "/S [/Separation /Spot /DeviceCMYK << /FunctionType 4 >>]").has_value());
  // The colorant must be a name; the string (Spot) is refused.
  EXPECT_FALSE(
      make("S", "/S [/Separation (Spot) /DeviceCMYK << /FunctionType 2 /N 1 >>]").has_value());
}

TEST(MakeColorSpace, IndexedAndDeviceNAreRefused) {
  auto idx = make("I", "/I [/Indexed /DeviceRGB 255 <00>]");
  ASSERT_FALSE(idx.has_value());
  // Tests just the start of the message, since rfind with position 0 can match nowhere else; 73 is
  // the byte value of the name I.
  EXPECT_EQ(idx.error().rfind("color_space [73] \"Indexed\" [", 0), 0u) << idx.error();
  EXPECT_FALSE(make("N", "/N [/DeviceN [/A /B] /DeviceCMYK @FN]").has_value());
}

}  // namespace
}  // namespace pdfglean
