#include "URLComponents.h"
