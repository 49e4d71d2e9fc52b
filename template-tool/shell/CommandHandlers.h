/*
 * Gathers the handlers under one shared signature, so that the dispatcher's table can hold them as
 * plain function pointers. Each receives the whole argument vector, with the program name at index
 * 0 and the command word at index 1, and its result becomes the tool's exit status.
 */
#pragma once

#include "shell/Command.h"

// Every command handler of the tool; each is defined in its command family's directory.
bool ContentsCommand(const ArgumentVector& args, const CommandContext& context);
bool DiffCommand(const ArgumentVector& args, const CommandContext& context);
bool ExcludeCommand(const ArgumentVector& args, const CommandContext& context);
bool ExecuteCommand(const ArgumentVector& args, const CommandContext& context);
bool ExpandCommand(const ArgumentVector& args, const CommandContext& context);
bool MetadataCommand(const ArgumentVector& args, const CommandContext& context);
bool ParamsCommand(const ArgumentVector& args, const CommandContext& context);
bool PatternCommand(const ArgumentVector& args, const CommandContext& context);
bool TestCommand(const ArgumentVector& args, const CommandContext& context);
// Registered under six command words. The word is not passed separately; it stands in args[1] as
// the user typed it, not lower-cased.
bool ConvertCommand(const ArgumentVector& args, const CommandContext& context);
bool UpgradeCommand(const ArgumentVector& args, const CommandContext& context);
bool ValidateCommand(const ArgumentVector& args, const CommandContext& context);
bool MetricsCommand(const ArgumentVector& args, const CommandContext& context);
bool AssetDeliveryCommand(const ArgumentVector& args, const CommandContext& context);
bool ManifestCommand(const ArgumentVector& args, const CommandContext& context);
// Reached through the command word "wendrik".
bool InflectionAssetsCommand(const ArgumentVector& args, const CommandContext& context);
