# The Debian package of the programs (`make deb`): kestrune, kestrune-cli, the desktop entry and the
# icon, stripped, with the library dependencies that dpkg-shlibdeps finds.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VENDOR "Kestrune")
set(CPACK_PACKAGE_CONTACT "Kestrune maintainers <maintainers@kestrune.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Dictation into any application with one key")
set(CPACK_PACKAGE_DESCRIPTION "Hold or tap one key, speak, and the words appear in the application that has the \
keyboard focus. Speech is recognised on this computer or by a service of your choice, corrected against your own \
vocabulary and saved to a local history.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The sound server and the keyring are services of the desktop, not libraries.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
# Any Secret Service will do (KWallet 5.97 and later speaks it too).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KESTRUNE_WEBSITE_ORIGIN}")
include(CPack)
