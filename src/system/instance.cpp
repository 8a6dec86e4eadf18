// The module instance handle.
#include "system/instance.h"

HINSTANCE app_instance;
