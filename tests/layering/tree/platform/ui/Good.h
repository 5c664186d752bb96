#pragma once
#include <QWidget>
#include "platform/core/Classes.h"
