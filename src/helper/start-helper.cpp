#include "helper/start-helper.h"

namespace zamrel::helper {

void start_helper(std::stop_token) {}

}  // namespace zamrel::helper
