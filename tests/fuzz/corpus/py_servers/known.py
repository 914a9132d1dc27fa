# Host keys this Vorpa has seen. Delete a line to forget one.
HOSTS = {
    'box.example': 'SHA256:abcdefabcdefabcdefabcdefabcdefabcdefabcdefa',
    'box.example:2222': 'SHA256:0123456789012345678901234567890123456789012',
}
