#include "lib.h"

namespace lib {

int run() { return 0; }

}  // namespace lib
