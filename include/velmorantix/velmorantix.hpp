// Everything a host needs to call the module.
#pragma once

#include "velmorantix/base_interface.hpp"
#include "velmorantix/base_plugin.hpp"
#include "velmorantix/create_plugin.hpp"
#include "velmorantix/crypt_service.hpp"
#include "velmorantix/destroy_event.hpp"
