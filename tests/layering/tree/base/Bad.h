#pragma once
#include "platform/core/Classes.h"
#include "forms/Form.h"
#include <QString>
#include <sys/socket.h>
