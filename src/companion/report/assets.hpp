// The page's script and styles and the plotting library, embedded into the binary when it is
// built (from assets/ and third_party/uplot/), so that a report needs nothing at run time.
#pragma once

#include <string_view>

namespace lysi::companion::report::assets {

std::string_view uplot_js();
std::string_view uplot_css();
std::string_view report_js();
std::string_view report_css();

}  // namespace lysi::companion::report::assets
