// Part of the export and import family (ExportImport.cpp).
#include "hostsim/virt/ClassFamilies.h"
