// The source database as the jobs see it: one connection (SqlConnection.h) and forward-only
// queries on it (SqlQuery.h), with persistent fields declared per query (SqlField.h) and the
// reads AsString, AsInteger, AsFloat, AsDateTime. Errors are DataError.
#pragma once

#include "settings/DataError.h"
#include "source/SourceKind.h"
#include "source/SqlConnection.h"
#include "source/SqlField.h"
#include "source/SqlQuery.h"
