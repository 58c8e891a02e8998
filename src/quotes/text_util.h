// Moved to main/text_util.h; kept so native window sources still build.
#pragma once
#include "main/text_util.h"
