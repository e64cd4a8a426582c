// The resource store's loaders behind the settings' face (Config::IResourceServices), so the
// application settings load and save their server resources for real, and the creation
// function of the resource store's control-file loaders.
#pragma once

#include <memory>
#include <string>

#include "viewer/model/config_file_loader.h"
#include "viewer/settings/settings_resources.h"

// A new loader on a copy of the load-control record with the resource type set: a cached one
// when asked for.
std::unique_ptr<CConfigFileLoader> CreateControlFileLoader(int resourceType,
                                                           const std::wstring& name, bool cached);

// Installs the services over the loaders of this module (Config::SetResourceServices).
void InstallResourceServices();
