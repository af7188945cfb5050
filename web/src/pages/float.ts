// placeholder page script for /float.html
