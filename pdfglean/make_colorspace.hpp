#pragma once
// Building colour spaces from the CS/cs operand and the resources in force.

#include <string_view>

#include "pdfglean/colorspace.hpp"
#include "pdfglean/fwd.hpp"
#include "pdfglean/objects.hpp"

namespace pdfglean {

/// The colour space named `name`: a device family or Pattern directly, else the entry of the
/// resources' "ColorSpace" dictionary (a device name or a CalRGB, CalGray, Lab, ICCBased,
/// Separation or Pattern array). Errors: a missing entry ("missing colorspace [..]"), Indexed,
/// DeviceN and other families ("color_space ..."), and malformed parameters.
[[nodiscard]] Lookup<ColorSpace> make_colorspace(const pdfweave::Document& doc,
                                                 std::string_view name,
                                                 const pdfweave::Dictionary& resources);

/// The entry named `name` of the resources' "ColorSpace" dictionary (one reference followed).
/// Errors: no such dictionary, or no entry ("missing colorspace [..]").
[[nodiscard]] Lookup<const pdfweave::Object*> colorspace_entry(
    const pdfweave::Document& doc, std::string_view name, const pdfweave::Dictionary& resources);

/// The colour space of a "ColorSpace" entry, its streams read through the extraction.
[[nodiscard]] Lookup<ColorSpace> colorspace_from_entry(Extraction& x, std::string_view name,
                                                       const pdfweave::Object& entry);

}  // namespace pdfglean
