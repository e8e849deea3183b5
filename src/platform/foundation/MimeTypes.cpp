#include "MimeTypes.h"
