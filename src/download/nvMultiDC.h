#pragma once

// The items of the internet controls, the control base, and the control of many items.
#include "download/nvErrorList.h"
#include "download/nvInternetControl.h"
#include "download/nvInternetItem.h"
#include "download/nvMultiInternetControl.h"
