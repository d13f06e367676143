/*
 * Constants of the KT72M build: two families, the KT1x revisions taking image 101 and the KW1x
 * revisions image 102.
 */
#include "config/config.h"

const TargetConfiguration kConfigurationKT72M = {
    "KT72M",
    "Varnolt FW Updater for KT72M\n\n",
    "VARNOLT Optical Drive   K",
    "BD-RE KT72M",
    "KT10KT11KT12KW10KW11KW12",
    2,
    {
        {{1, 2, 3}, 3, 101, 3},
        {{4, 5, 6}, 3, 102, 6},
    },
};
