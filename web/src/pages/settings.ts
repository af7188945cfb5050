// placeholder page script for /settings.html
