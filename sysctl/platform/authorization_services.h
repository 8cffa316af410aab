// The four calls of Authorization Services that the tool makes, with the
// framework's types, flags and status codes, written from its documented
// interface. AUTHORIZATION_EXECUTE_DEPRECATED may mark the launch call as
// deprecated, as the framework does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#ifndef AUTHORIZATION_EXECUTE_DEPRECATED
#define AUTHORIZATION_EXECUTE_DEPRECATED
#endif

extern "C" {

using OSStatus = std::int32_t;
using AuthorizationFlags = std::uint32_t;
using AuthorizationString = const char*;

struct AuthorizationOpaqueRef;
using AuthorizationRef = const AuthorizationOpaqueRef*;

struct AuthorizationItem {
    AuthorizationString name;
    std::size_t valueLength;
    void* value;
    std::uint32_t flags;
};

struct AuthorizationItemSet {
    std::uint32_t count;
    AuthorizationItem* items;
};

using AuthorizationRights = AuthorizationItemSet;
using AuthorizationEnvironment = AuthorizationItemSet;

#define kAuthorizationEmptyEnvironment nullptr
// The right the framework's helper needs to run a tool as root.
#define kAuthorizationRightExecute "system.privilege.admin"

enum : AuthorizationFlags {
    kAuthorizationFlagDefaults = 0,
    kAuthorizationFlagInteractionAllowed = 1u << 0,
    kAuthorizationFlagExtendRights = 1u << 1,
    kAuthorizationFlagPartialRights = 1u << 2,
    kAuthorizationFlagDestroyRights = 1u << 3,
    kAuthorizationFlagPreAuthorize = 1u << 4,
};

enum : OSStatus {
    errAuthorizationSuccess = 0,
    errAuthorizationInvalidSet = -60001,
    errAuthorizationInvalidRef = -60002,
    errAuthorizationInvalidPointer = -60004,
    errAuthorizationDenied = -60005,
    errAuthorizationCanceled = -60006,
    errAuthorizationInteractionNotAllowed = -60007,
    errAuthorizationInternal = -60008,
    errAuthorizationInvalidFlags = -60011,
    errAuthorizationToolExecuteFailure = -60031,
};

OSStatus AuthorizationCreate(const AuthorizationRights* rights,
                             const AuthorizationEnvironment* environment, AuthorizationFlags flags,
                             AuthorizationRef* authorization);

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment* environment,
                                 AuthorizationFlags flags, AuthorizationRights** authorizedRights);

AUTHORIZATION_EXECUTE_DEPRECATED
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            std::FILE** communicationsPipe);

}  // extern "C"

// Not the framework's: sudo, which stands in for it here, asks and starts
// the program in one, so the program and its arguments (ending with null)
// are named before the rights are asked for.
void announceExecution(const char* pathToTool, char* const* arguments);
