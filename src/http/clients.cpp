#include "http/clients.h"
