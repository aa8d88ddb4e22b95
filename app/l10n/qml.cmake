# QML face of the message catalogue (the singleton L10n), added to the RoziApp module.
target_sources(RoziApp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/l10n_qml.h
  ${CMAKE_CURRENT_LIST_DIR}/l10n_qml.cpp
)
target_link_libraries(RoziApp PUBLIC rozi_l10n)
# The QML type registrations include the header by its bare name.
target_include_directories(RoziApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})
