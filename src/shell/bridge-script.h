// The script injected at document start of every page of the window: it defines the page's
// bridge object window.__ZAMREL__ {invoke, listen, __emit} over the "zamrel" message handler.
#pragma once

#include <string_view>

namespace zamrel {

std::string_view bridge_script();

}  // namespace zamrel
