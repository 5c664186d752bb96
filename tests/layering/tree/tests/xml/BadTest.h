#pragma once
#include <QtCore/QObject>
#include "files/Bad.h"
