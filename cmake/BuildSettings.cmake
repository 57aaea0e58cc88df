# Values fixed when the programs are built. Nothing at run time can change them.
set(VINTREL_DEFAULT_CONTROL_PLANE_URL "https://api.vintrel.com" CACHE STRING
    "Default control-plane API base URL (https, host only, no path)")
set(VINTREL_PROVIDER_DASHBOARD_URL "https://vintrel.com/provider" CACHE STRING
    "Provider dashboard address linked from the browser-control page")
set(VINTREL_DEFAULT_UPDATE_FEED_ORIGIN "https://updates.vintrel.com" CACHE STRING
    "Update feed origin (https, host only); the feed path is appended to it")
set(VINTREL_UPDATE_RELEASE_SIGNING_PUBLIC_KEY "" CACHE STRING
    "Ed25519 release-signing public key (base64 of 32 bytes); empty disables updates")
set(VINTREL_UPDATE_EMERGENCY_ROLLBACK_PUBLIC_KEY "" CACHE STRING
    "Ed25519 emergency-rollback public key (base64 of 32 bytes)")
set(VINTREL_UPDATE_RELEASE_TEAM_IDENTIFIER "" CACHE STRING "Release team identifier")
set(VINTREL_UPDATE_RELEASE_DESIGNATED_REQUIREMENT "" CACHE STRING "Release designated requirement")

# Each value becomes a raw string literal of BuildSettings.h; only its closing delimiter could end it.
foreach(setting VINTREL_DEFAULT_CONTROL_PLANE_URL VINTREL_PROVIDER_DASHBOARD_URL VINTREL_DEFAULT_UPDATE_FEED_ORIGIN
                VINTREL_UPDATE_RELEASE_SIGNING_PUBLIC_KEY VINTREL_UPDATE_EMERGENCY_ROLLBACK_PUBLIC_KEY
                VINTREL_UPDATE_RELEASE_TEAM_IDENTIFIER VINTREL_UPDATE_RELEASE_DESIGNATED_REQUIREMENT)
  string(FIND "${${setting}}" ")vintrel-setting\"" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${setting} may not contain the text )vintrel-setting\"")
  endif()
endforeach()

set(VINTREL_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in" "${VINTREL_GENERATED_DIR}/BuildSettings.h" @ONLY)
