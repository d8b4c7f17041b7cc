#pragma once
// Building colour spaces from the CS/cs operand and the resources in force.

#include <string_view>

#include "pdfglean/colorspace.hpp"
#include "pdfglean/objects.hpp"

namespace pdfglean {

/// The colour space named `name`: a device family or Pattern directly, else the entry of the
/// resources' "ColorSpace" dictionary (a device name or a CalRGB, CalGray, Lab, ICCBased,
/// Separation or Pattern array). Errors: a missing entry ("missing colorspace [..]"), Indexed,
/// DeviceN and other families ("color_space ..."), and malformed parameters.
[[nodiscard]] Lookup<ColorSpace> make_colorspace(const pdfweave::Document& doc, std::string_view name,
                                                 const pdfweave::Dictionary& resources);

}  // namespace pdfglean
