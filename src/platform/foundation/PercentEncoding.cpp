#include "PercentEncoding.h"
