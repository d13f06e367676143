/*
 * Constants of the RQ35VW41 build: one family, whose drives at 1.01 or 1.00 take image 101, which
 * must carry 1.02.
 */
#include "config/config.h"

const TargetConfiguration kConfigurationRQ35VW41 = {
    "RQ35VW41",
    "Varnolt FW Updater for RQ35VW41\n\n",
    "TOLVANEKBD-RE  RQ35VW41",
    "BD-RE  RQ35VW41",
    "1.001.011.02",
    1,
    {
        {{2, 1, 0}, 2, 101, 3},
        {{0, 0, 0}, 0, 0, 0},
    },
};
