// The import of an exported machine (ExportImport.cpp has the export).
#include "manager/TKessavar.h"
