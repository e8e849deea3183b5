#include "URL.h"
