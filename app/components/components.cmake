# Shared controls: C++ behaviour in the static library rozi_components (tested without a window),
# QML components and their QML-facing C++ in the Rozi module.
add_library(rozi_components STATIC
  ${CMAKE_CURRENT_LIST_DIR}/auto_save_manager.h ${CMAKE_CURRENT_LIST_DIR}/auto_save_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/async_progress_controller.h ${CMAKE_CURRENT_LIST_DIR}/async_progress_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_service.h ${CMAKE_CURRENT_LIST_DIR}/layout_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dropdown_placement.h ${CMAKE_CURRENT_LIST_DIR}/dropdown_placement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_text.h ${CMAKE_CURRENT_LIST_DIR}/display_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rich_note_conversion.h ${CMAKE_CURRENT_LIST_DIR}/rich_note_conversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_particles.h ${CMAKE_CURRENT_LIST_DIR}/signal_particles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gutter_scroll.h ${CMAKE_CURRENT_LIST_DIR}/gutter_scroll.cpp
  ${CMAKE_CURRENT_LIST_DIR}/newline_selection.h ${CMAKE_CURRENT_LIST_DIR}/newline_selection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock_animation.h ${CMAKE_CURRENT_LIST_DIR}/clock_animation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logo_shimmer.h ${CMAKE_CURRENT_LIST_DIR}/logo_shimmer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/glint_sweep.h ${CMAKE_CURRENT_LIST_DIR}/glint_sweep.cpp
)
target_include_directories(rozi_components PUBLIC ${PROJECT_SOURCE_DIR}/app)
target_link_libraries(rozi_components PUBLIC rozi_core rozi_l10n Qt6::Core Qt6::Gui QCoro6::Core)

target_link_libraries(RoziApp PUBLIC rozi_components)
target_sources(RoziApp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/component_theme.h ${CMAKE_CURRENT_LIST_DIR}/component_theme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/component_text_qml.h ${CMAKE_CURRENT_LIST_DIR}/component_text_qml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dropdown_controller.h ${CMAKE_CURRENT_LIST_DIR}/dropdown_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layout_qml.h ${CMAKE_CURRENT_LIST_DIR}/layout_qml.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signal_particles_item.h ${CMAKE_CURRENT_LIST_DIR}/signal_particles_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gutter_scroll_forwarder.h ${CMAKE_CURRENT_LIST_DIR}/gutter_scroll_forwarder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/newline_selection_container.h ${CMAKE_CURRENT_LIST_DIR}/newline_selection_container.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logo_shimmer_item.h ${CMAKE_CURRENT_LIST_DIR}/logo_shimmer_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stagger_fade_in_item.h ${CMAKE_CURRENT_LIST_DIR}/stagger_fade_in_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/glint_sweep_item.h ${CMAKE_CURRENT_LIST_DIR}/glint_sweep_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fade_in_controller.h ${CMAKE_CURRENT_LIST_DIR}/fade_in_controller.cpp
)
# The QML type registrations include these headers by their bare names.
target_include_directories(RoziApp PRIVATE ${CMAKE_CURRENT_LIST_DIR})

set(ROZI_COMPONENT_QML_FILES
  components/AiDisabledBanner.qml
  components/AsyncProgressDialog.qml
  components/CountBadge.qml
  components/CustomDropdown.qml
  components/EdgeFade.qml
  components/EntranceFade.qml
  components/FadeIn.qml
  components/GlintSweep.qml
  components/GradientBackground.qml
  components/HelpLinkButton.qml
  components/HoverableArea.qml
  components/ListTopFade.qml
  components/LogoShimmer.qml
  components/MiniIconButton.qml
  components/ResponsiveCard.qml
  components/ResponsiveDialog.qml
  components/RetryIndicator.qml
  components/RoziCheckbox.qml
  components/RoziModal.qml
  components/RoziModalSize.qml
  components/RoziPrimaryButton.qml
  components/RoziSegmentedControl.qml
  components/RoziStepper.qml
  components/RoziSwitch.qml
  components/RoziSwitchListTile.qml
  components/RoziTextField.qml
  components/SectionStickyHeader.qml
  components/SectionList.qml
  components/SegmentLabel.qml
  components/SettingsInsetPanel.qml
  components/SettingsSectionCard.qml
  components/SettingsSwitchPanel.qml
  components/SignalParticlesBackground.qml
  components/SkeletonList.qml
  components/ToolbarActionButton.qml
  components/ToolbarIconButton.qml
  components/TurnTextField.qml
  components/WarmBottomGlow.qml
  components/WarningBanner.qml
)
set_source_files_properties(components/RoziModalSize.qml PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
qt_target_qml_sources(RoziApp QML_FILES ${ROZI_COMPONENT_QML_FILES})
