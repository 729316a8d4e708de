#include "DayRules.h"
