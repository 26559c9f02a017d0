#include "OsServices.h"
