// placeholder page script for /index.html
