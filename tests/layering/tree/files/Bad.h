#pragma once
#include "base/System.h"
#include "platform/ui/Controls.h"
