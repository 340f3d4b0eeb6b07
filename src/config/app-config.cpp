#include "config/app-config.h"
