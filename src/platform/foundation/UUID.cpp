#include "UUID.h"
