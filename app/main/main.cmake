# Start-up pieces beside the core list of app/CMakeLists.txt: the package information, the licence
# registry with the speaker-separation notices among the application's assets.

# The build number the App reports; a release build passes its own (-DROZI_BUILD_NUMBER=212).
set(ROZI_BUILD_NUMBER "0" CACHE STRING "Build number of the application")

target_sources(rozi_startup PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/package_info.h ${CMAKE_CURRENT_LIST_DIR}/package_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/licence_registry.h ${CMAKE_CURRENT_LIST_DIR}/licence_registry.cpp
)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/package_info.cpp PROPERTIES COMPILE_DEFINITIONS
  "ROZI_APP_VERSION=\"${PROJECT_VERSION}\";ROZI_APP_BUILD_NUMBER=\"${ROZI_BUILD_NUMBER}\"")

qt_add_resources(RoziApp rozi_diarization_notices
  PREFIX "/"
  BASE ${CMAKE_CURRENT_LIST_DIR}/..
  FILES
    ${CMAKE_CURRENT_LIST_DIR}/../assets/diarization_notices/coreml-community1.txt
    ${CMAKE_CURRENT_LIST_DIR}/../assets/diarization_notices/pyannote-segmentation-mit.txt
    ${CMAKE_CURRENT_LIST_DIR}/../assets/diarization_notices/campplus-apache2.txt
)

# The title-bar inset's route observer, and the navigator hook of the application frame.
target_sources(rozi_startup PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/top_page_route_observer.h ${CMAKE_CURRENT_LIST_DIR}/top_page_route_observer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mac_os_title_bar_inset.h ${CMAKE_CURRENT_LIST_DIR}/mac_os_title_bar_inset.cpp
)
target_sources(RoziApp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/navigator_route_tracker.h ${CMAKE_CURRENT_LIST_DIR}/navigator_route_tracker.cpp
)
target_sources(RoziApp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/toast_focus_group.h ${CMAKE_CURRENT_LIST_DIR}/toast_focus_group.cpp
)

# The start-up wiring of the desktop meeting prompts and the meeting-end prompt.
target_sources(rozi_startup PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/meeting_prompt_wiring.h ${CMAKE_CURRENT_LIST_DIR}/meeting_prompt_wiring.cpp
)
