# The version comes from project(VERSION) alone: a generated header gives it to the programs, so
# that --version, the man pages, the AppStream release and the .deb files never disagree.
configure_file(${CMAKE_CURRENT_LIST_DIR}/quorvane_version.h.in
               ${CMAKE_BINARY_DIR}/generated/quorvane_version.h @ONLY)
add_library(qv_version INTERFACE)
target_include_directories(qv_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

# The date of this version's release, for the AppStream <release> entry. Moves with VERSION.
set(QV_RELEASE_DATE 2026-12-13)
