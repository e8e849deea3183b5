#include "FileManager.h"
