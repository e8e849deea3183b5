#include "FileHandle.h"
