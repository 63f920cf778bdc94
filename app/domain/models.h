#pragma once

// The records the client exchanges with the server, in one include.

#include "domain/community.h"
#include "domain/initials.h"
#include "domain/json_reader.h"
#include "domain/media_policy.h"
#include "domain/message.h"
#include "domain/user.h"
