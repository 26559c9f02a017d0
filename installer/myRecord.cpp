#include "myRecord.h"
