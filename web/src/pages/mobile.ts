// placeholder page script for /mobile.html
