# The tray icon wrapper (added to the platform library).
