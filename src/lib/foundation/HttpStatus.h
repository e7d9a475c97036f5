#pragma once

// The HTTP status codes the program tells apart.
namespace HttpStatus {
constexpr int OK = 200;
constexpr int CREATED = 201;
constexpr int ACCEPTED = 202;
constexpr int NO_CONTENT = 204;
constexpr int PARTIAL_CONTENT = 206;
// The first status past the successful ones.
constexpr int FIRST_REDIRECT = 300;
constexpr int NOT_MODIFIED = 304;
constexpr int TEMPORARY_REDIRECT = 307;
constexpr int PERMANENT_REDIRECT = 308;
constexpr int FIRST_ERROR = 400;
// The first status by which the server says the fault is its own.
constexpr int FIRST_SERVER_ERROR = 500;
constexpr int FIRST_UNKNOWN = 600;
} // namespace HttpStatus
