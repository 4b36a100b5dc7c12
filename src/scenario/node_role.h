#pragma once

#include <optional>
#include <string>

namespace korvela {

// The station's role; its name is what is stored, validated under "roles" and projected.
enum class NodeRole { client, server };

inline const char* nodeRoleName(NodeRole role)
{
    return role == NodeRole::server ? "server" : "client";
}

// Only exactly "server" reads as the server role; anything else, or nothing, is a client.
inline NodeRole nodeRoleFromStored(const std::optional<std::string>& stored)
{
    return stored && *stored == "server" ? NodeRole::server : NodeRole::client;
}

} // namespace korvela
