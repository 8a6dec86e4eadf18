// Message names. (Placeholder.)
#include "core/message_names.h"

const char* message_name(int32_t) { return "WM_NOT_FOUND"; }
