/*
 * Turns a colour space name from page content into a self-contained description of that space.
 * Device names and Pattern are answered at once; other names are looked up in the ColorSpace
 * resources, and the entry found there is read as a device name or as an array whose first element
 * names the family. A Separation array leads on to its alternate space and its tint function.
 * Failures travel back as error strings through each step, and nothing is recorded as a diagnostic
 * here.
 */
#include "pdfglean/make_colorspace.hpp"

#include "pdfglean/extraction.hpp"
#include "pdfglean/text_string.hpp"

namespace pdfglean {
namespace {

using pdfweave::Array;
using pdfweave::Dictionary;
using pdfweave::Document;
using pdfweave::Object;

// Shows a name as byte values, so that names that are not readable text can still be told apart in
// messages: "Cs1" becomes [67, 115, 49].
std::string bytes_list(std::string_view name) {
  std::string out = "[";
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(static_cast<unsigned char>(name[i]));
  }
  return out + "]";
}

// Element 0 holds the family name, so callers ask for index 1. The element is taken as it stands,
// without following a reference.
Lookup<const Dictionary*> direct_dict(const Array& a, std::size_t i) {
  if (a.size() <= i) return std::unexpected(std::string("missing element"));
  if (const Dictionary* d = a[i].if_dict()) return d;
  return std::unexpected(std::string("second arg must be a dict"));
}

// Only WhitePoint is required; the other entries stay empty when they are not found, which leaves
// the choice of defaults to the user of the result.
Lookup<CalRGB> read_calrgb(const Document& doc, const Dictionary& d) {
  auto wp = get_three_floats(doc, d, "WhitePoint");
  if (!wp) return std::unexpected(wp.error());
  return CalRGB{*wp, get_opt_three_floats(doc, d, "BlackPoint"),
                get_opt_three_floats(doc, d, "Gamma"), get_opt_floats(doc, d, "Matrix")};
}

Lookup<CalGray> read_calgray(const Document& doc, const Dictionary& d) {
  auto wp = get_three_floats(doc, d, "WhitePoint");
  if (!wp) return std::unexpected(wp.error());
  std::optional<double> gamma;
  if (const Object* g = d.find("Gamma")) {
    // A Gamma that is not a number counts as absent and does not refuse the space.
    if (auto v = as_num(*g)) gamma = *v;
  }
  return CalGray{*wp, get_opt_three_floats(doc, d, "BlackPoint"), gamma};
}

Lookup<Lab> read_lab(const Document& doc, const Dictionary& d) {
  auto wp = get_three_floats(doc, d, "WhitePoint");
  if (!wp) return std::unexpected(wp.error());
  return Lab{*wp, get_opt_three_floats(doc, d, "BlackPoint"), get_opt_four_floats(doc, d, "Range")};
}

Lookup<ICCBased> read_icc(Extraction& x, const Array& a) {
  if (a.size() < 2) return std::unexpected(std::string("missing element"));
  auto target = follow(x.doc(), a[1]);
  if (!target) return std::unexpected(target.error());
  const pdfweave::Stream* s = (*target)->if_stream();
  if (s == nullptr) return std::unexpected(std::string("wrong type"));
  auto bytes =
      x.contents(*s, a[1].if_reference() ? std::optional(*a[1].if_reference()) : std::nullopt);
  if (!bytes) return std::unexpected(bytes.error());
  // Copies the profile, so the result does not depend on the Extraction's buffers, which may be
  // gone before the colour space is used.
  return ICCBased{std::string(bytes->bytes)};
}

// CalRGB, CalGray, Lab or ICCBased from an array whose family is `family`, as `Space`.
template <typename Space>
std::optional<Lookup<Space>> cie_or_icc(Extraction& x, const std::string& family, const Array& a) {
  // There are three outcomes: no value means the family is not one of these four, a value holding
  // an error means the family matched but its parameters are bad, and otherwise the space is
  // returned. Callers must test the optional before the Lookup inside it.
  const Document& doc = x.doc();
  // Lifts each reader's own type into `Space`, which lets the same code serve both ColorSpace and
  // AlternateColorSpace.
  auto wrap = [](auto r) -> Lookup<Space> {
    if (!r) return std::unexpected(r.error());
    return Space(*r);
  };
  if (family == "ICCBased") return wrap(read_icc(x, a));
  // Has to come before the dictionary is fetched; otherwise an unrelated family would be reported
  // as having a bad second element instead of being left to the caller.
  if (family != "CalRGB" && family != "CalGray" && family != "Lab") return std::nullopt;
  auto d = direct_dict(a, 1);
  if (!d) return std::unexpected(d.error());
  if (family == "CalRGB") return wrap(read_calrgb(doc, **d));
  if (family == "CalGray") return wrap(read_calgray(doc, **d));
  return wrap(read_lab(doc, **d));
}

// Accepts the three device names, or an array of a CIE-based or ICCBased family. Separation and
// Pattern are refused, so alternates cannot nest and reading one never recurses.
Lookup<AlternateColorSpace> read_alternate(Extraction& x, const Object& obj) {
  auto target = follow(x.doc(), obj);
  if (!target) return std::unexpected(target.error());
  if (const pdfweave::Name* n = (*target)->if_name()) {
    std::string text = pdf_to_utf8(n->bytes);
    if (text == "DeviceRGB") return DeviceRGB{};
    if (text == "DeviceCMYK") return DeviceCMYK{};
    if (text == "DeviceGray") return DeviceGray{};
    return std::unexpected(std::string("unexpected color space name"));
  }
  if (const Array* b = (*target)->if_array()) {
    // The emptiness test guards the access to element 0 that follows it.
    if (b->empty() || (*b)[0].if_name() == nullptr)
      return std::unexpected(std::string("first arg must be a name"));
    auto r = cie_or_icc<AlternateColorSpace>(x, pdf_to_utf8((*b)[0].if_name()->bytes), *b);
    // Reached when the family is not one of the four, which includes a device name wrapped in an
    // array, such as [/DeviceRGB].
    if (!r) return std::unexpected(std::string("Unexpected color space name"));
    return *r;
  }
  return std::unexpected("Alternate space should be name or array " + (*target)->debug_string());
}

// Handles function types 0 (sampled) and 2 (exponential); any other type is an error that gives
// its number.
Lookup<Function> read_function(Extraction& x, const Object& obj) {
  const Document& doc = x.doc();
  auto target = follow(doc, obj);
  if (!target) return std::unexpected(target.error());
  const pdfweave::Stream* stream = (*target)->if_stream();
  // Type 2 needs only a dictionary, while type 0 also needs stream data, so either form is
  // accepted here and the stream is demanded later.
  const Dictionary* d = stream ? &stream->dict : (*target)->if_dict();
  if (d == nullptr) return std::unexpected(std::string("wrong type"));
  auto type = get_i64(*d, "FunctionType");
  if (!type) return std::unexpected(type.error());
  if (*type == 2) {
    auto n = d->find("N");
    if (n == nullptr) return std::unexpected(std::string("N"));
    auto nv = as_num(*n);
    if (!nv) return std::unexpected(nv.error());
    // C0 and C1 stay empty when absent; N alone is required.
    return ExponentialFunction{get_opt_floats(doc, *d, "C0"), get_opt_floats(doc, *d, "C1"), *nv};
  }
  if (*type != 0) return std::unexpected("unhandled function type " + std::to_string(*type));
  if (stream == nullptr) return std::unexpected(std::string("wrong type"));
  SampledFunction f;
  auto range = get_floats(doc, *d, "Range");
  auto domain = get_floats(doc, *d, "Domain");
  auto size = get_i64s(doc, *d, "Size");
  auto bits = get_i64(*d, "BitsPerSample");
  // When several entries are bad, only the first is reported, in the order Range, Domain, Size,
  // BitsPerSample.
  if (!range || !domain || !size || !bits)
    return std::unexpected(!range    ? range.error()
                           : !domain ? domain.error()
                           : !size   ? size.error()
                                     : bits.error());
  f.range = *range;
  f.domain = *domain;
  f.size = *size;
  f.bits_per_sample = *bits;
  auto bytes =
      x.contents(*stream, obj.if_reference() ? std::optional(*obj.if_reference()) : std::nullopt);
  if (!bytes) return std::unexpected(bytes.error());
  f.contents = std::string(bytes->bytes);
  if (auto enc = get_opt_floats(doc, *d, "Encode")) {
    f.encode = *enc;
  } else {
    // The default Encode maps each input onto its full run of sample indexes: a Size of [4 8]
    // gives [0 3 0 7].
    for (int64_t s : f.size) f.encode.insert(f.encode.end(), {0.0, static_cast<double>(s) - 1});
  }
  // Without Decode, samples are spread over the function's Range.
  f.decode = get_opt_floats(doc, *d, "Decode").value_or(f.range);
  return f;
}

// The array holds four parts: the family, the colorant's name, the alternate space and the tint
// function. All must be readable, since an error in any one refuses the whole space.
Lookup<ColorSpace> read_separation(Extraction& x, const Array& a) {
  if (a.size() < 4) return std::unexpected(std::string("missing element"));
  const pdfweave::Name* n = a[1].if_name();
  if (n == nullptr) return std::unexpected(std::string("second arg must be a name"));
  auto alt = read_alternate(x, a[2]);
  if (!alt) return std::unexpected(alt.error());
  auto fn = read_function(x, a[3]);
  if (!fn) return std::unexpected(fn.error());
  return Separation{pdf_to_utf8(n->bytes), std::move(*alt), std::move(*fn)};
}

// `name` is the resource name and is used only in the final error message; the family comes from
// the array itself.
Lookup<ColorSpace> from_array(Extraction& x, std::string_view name, const Array& a) {
  if (a.empty() || a[0].if_name() == nullptr)
    return std::unexpected(std::string("first arg must be a name"));
  std::string family = pdf_to_utf8(a[0].if_name()->bytes);
  if (family == "DeviceGray") return DeviceGray{};
  if (family == "DeviceRGB") return DeviceRGB{};
  if (family == "DeviceCMYK") return DeviceCMYK{};
  // Further elements are ignored, so [/Pattern /DeviceRGB] gives the same result as [/Pattern].
  if (family == "Pattern") return PatternSpace{};
  if (family == "Separation") return read_separation(x, a);
  // The condition tests only whether the family was recognised. A recognised family with bad
  // parameters therefore returns its own error here and not the general one below.
  if (auto r = cie_or_icc<ColorSpace>(x, family, a)) return *r;
  return std::unexpected("color_space " + bytes_list(name) + " \"" + family + "\" " +
                         Object(a).debug_string());
}

}  // namespace

// The pointer returned on success is borrowed from the document's objects and is never null, since
// an absent entry becomes an error.
Lookup<const Object*> colorspace_entry(const Document& doc, std::string_view name,
                                       const Dictionary& resources) {
  auto spaces = get_dict(doc, resources, "ColorSpace");
  if (!spaces) return std::unexpected(spaces.error());
  auto entry = maybe_get_obj(doc, **spaces, name);
  if (!entry) return std::unexpected(entry.error());
  if (*entry == nullptr) return std::unexpected("missing colorspace " + bytes_list(name));
  return *entry;
}

// Expects an entry that is already resolved, as colorspace_entry supplies it: anything but a name
// or an array is refused as the wrong type.
Lookup<ColorSpace> colorspace_from_entry(Extraction& x, std::string_view name,
                                         const Object& entry) {
  if (const pdfweave::Name* n = entry.if_name()) {
    std::string text = pdf_to_utf8(n->bytes);
    if (text == "DeviceGray") return DeviceGray{};
    if (text == "DeviceRGB") return DeviceRGB{};
    if (text == "DeviceCMYK") return DeviceCMYK{};
    return std::unexpected("unexpected color space name " + text);
  }
  if (const Array* a = entry.if_array()) return from_array(x, name, *a);
  return std::unexpected(std::string("wrong type"));
}

Lookup<ColorSpace> make_colorspace(const Document& doc, std::string_view name,
                                   const Dictionary& resources) {
  // These names are settled before the resources are consulted, so a resource entry with the same
  // name has no effect and `resources` may lack a ColorSpace dictionary.
  if (name == "DeviceGray") return DeviceGray{};
  if (name == "DeviceRGB") return DeviceRGB{};
  if (name == "DeviceCMYK") return DeviceCMYK{};
  if (name == "Pattern") return PatternSpace{};
  auto entry = colorspace_entry(doc, name, resources);
  if (!entry) return std::unexpected(entry.error());
  // Created only once an entry has been found, and dropped on return; the result stays valid
  // because profile and sample bytes were copied out.
  Extraction x(doc);
  return colorspace_from_entry(x, name, **entry);
}

}  // namespace pdfglean
