// historian-init: the shared history tables on a PostgreSQL server, made by
// the database owner once, so stations write with SELECT and INSERT only.
#include "command.h"

#include "runtime/history/historian_database.h"

#include <iostream>
#include <sstream>

namespace korvela::tool {
namespace {

// Example: "app,report" gives {app, report}, an empty text gives no roles and a trailing comma is
// ignored, while an empty name before or between commas (",a", "a,,b") is refused. Spaces stay
// part of a name.
std::vector<std::string> roleList(const std::string& text)
{
    std::vector<std::string> roles;
    std::stringstream stream(text);
    for (std::string role; std::getline(stream, role, ',');) {
        if (role.empty())
            throw UsageError("--grant: an empty role name");
        roles.push_back(role);
    }
    return roles;
}

int historianInit(const Arguments& arguments)
{
    arguments.allowOnly({"host", "port", "database", "user", "grant", "allow-prune"});
    if (!arguments.positional().empty())
        throw UsageError("unexpected argument " + arguments.positional().front());
    // Options not given keep the values of a fresh HistorianSettings; only the backend is forced
    // to PostgreSQL.
    HistorianSettings settings;
    settings.backend = HistorianSettings::Backend::postgresql;
    settings.host = arguments.option("host").value_or(settings.host);
    if (const auto port = arguments.option("port"))
        settings.port = static_cast<int>(parseWholeNumber(*port, 1, 65'535, "--port"));
    settings.database = arguments.option("database").value_or(settings.database);
    settings.user = arguments.option("user").value_or(settings.user);
    const std::vector<std::string> writers = roleList(arguments.option("grant").value_or(""));
    // All output below follows this call, so when it throws, no OK line or grant report is
    // printed; the report repeats the --allow-prune choice for each role.
    HistorianDatabase::prepareSharedSchema(settings, writers, arguments.flag("allow-prune"));
    std::cout << "OK: history tables ready in " << settings.database << " on " << settings.host << ":"
              << settings.port << "\n";
    for (const std::string& writer : writers)
        std::cout << "granted to " << writer << (arguments.flag("allow-prune") ? ": SELECT, INSERT, DELETE\n"
                                                                               : ": SELECT, INSERT\n");
    return kExitOk;
}

// allow-prune is the only switch; its presence in the allowOnly list is not needed, as that check
// covers options only.
const CommandRegistration registration{Command{
    "historian-init",
    "create the shared history tables on PostgreSQL",
    "usage: scenario-tool historian-init [--host HOST] [--port PORT] [--database NAME]\n"
    "                                    [--user OWNER] [--grant ROLE[,ROLE...]] [--allow-prune]\n"
    "\n"
    "Run by the owner of the database (default 127.0.0.1:5432, database korvela,\n"
    "the operating account's role; the password comes from ~/.pgpass). Creates the\n"
    "tables stations record their history in, or brings tables of an earlier\n"
    "version up to date keeping every row, and grants each ROLE what a station\n"
    "needs: SELECT and INSERT. With --allow-prune the roles may also DELETE, so\n"
    "each station prunes its own rows by its retention; without it the owner\n"
    "prunes. Running it again changes nothing but the grants.\n",
    {"allow-prune"},
    historianInit,
}};

} // namespace
} // namespace korvela::tool
