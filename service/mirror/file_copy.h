// The mirror's copying, one header for callers that use several parts of it:
// whether a copy is current, the job's batches, kept versions, the walk and
// the rights a copy takes.
#pragma once

#include "service/mirror/copy_current.h"
#include "service/mirror/copy_job.h"
#include "service/mirror/copy_rights.h"
#include "service/mirror/kept_versions.h"
#include "service/mirror/mirror_walk.h"
#include "service/mirror/path_mapping.h"
#include "service/mirror/temp_names.h"
