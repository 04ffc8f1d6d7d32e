#pragma once

// The items of the internet controls, the control base, and the control of many items.
#include "norvane/download/nvErrorList.h"
#include "norvane/download/nvInternetControl.h"
#include "norvane/download/nvInternetItem.h"
#include "norvane/download/nvMultiInternetControl.h"
